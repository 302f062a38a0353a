// Preloaded into the AddressSanitizer test runs only: makes dlclose() keep every module
// loaded. ALSA opens and unloads a dozen plugin modules each time PortAudio starts and stops;
// memory that such a module's globals still pointed to when it was unloaded then looks leaked,
// inside a module that is gone and that no suppression can name. With the modules kept,
// LeakSanitizer sees those references and reports only what is really lost.
extern "C" int dlclose(void*) {
    return 0;
}
