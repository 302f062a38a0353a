#include "app/CommandLine.h"
#include "app/Unit1.h"
#include "platform/ui/Application.h"

#include <cstdio>

int main(int argc, char** argv) {
    // --help and --version answer before the toolkit starts: no display is needed for them.
    if (const auto status = cli::Answer(argc, argv, stdout, stderr)) {
        // What is still buffered, or an error that only the close reports, fails the answer too.
        if (*status == 0 && std::fclose(stdout) != 0) {
            std::fprintf(stderr, "kelvara: cannot write to standard output\n");
            return cli::kOutputErrorStatus;
        }
        return *status;
    }
    ui::Application->Initialize();
    ui::Application->CreateForm(Form1);
    ui::Application->Run();
    return 0;
}
