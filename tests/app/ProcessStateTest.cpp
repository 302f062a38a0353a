// The registry of process-wide state (platform/kernel/ProcessState.h): nothing with static
// storage in our libraries is left out of it, and a reset gives back what a fresh process finds.
// This program has its own entry, which reads the process's state before anything else runs.
#include "platform/kernel/ProcessState.h"
#include "app/Unit1.h"
#include "platform/kernel/Memory.h"
#include "platform/kernel/Tick.h"
#include "platform/ui/Application.h"
#include "platform/ui/StatusBar.h"
#include "platform/wavein/Device.h"
#include "platform/wavein/PortAudioDevice.h"
#include "platform/wavein/ScriptedDevice.h"
#include "support/MainWindow.h"
#include "tests/support/Ramp.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace kernel {
void PrintTo(const ProcessStateReading& r, std::ostream* os) {
    *os << r.name << " = " << (r.value.empty() ? "(kept)" : r.value);
}
} // namespace kernel

namespace {

// What the process held when it had run nothing of the program yet.
std::vector<kernel::ProcessStateReading> fresh;

// Objects with static storage that are not ours to register.
bool Toolchains(const std::string& name) {
    for (const char* prefix : {"std::", "__gnu_cxx::", "QtPrivate::", "qt_", "_", ".", "DW.ref."}) {
        if (name.rfind(prefix, 0) == 0) {
            return true;
        }
    }
    for (const char* part :
         {"typeinfo for ", "typeinfo name for ", "vtable for ", "VTT for ",
          "construction vtable for ", "guard variable for ", "::staticMetaObject", "qt_meta_"}) {
        if (name.find(part) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Ours, and left out on purpose.
const std::map<std::string, std::string> kOutside = {
    {"TDFT::HasAvx2()::has", "the engine depends on nothing but the standard library; the "
                             "answer is a fact of the processor"},
};

// The data objects that nm lists for `files` (separated by spaces), demangled name and address,
// but for those in sections that are read-only once the program is loaded (constants, tables of
// pointers).
struct DataObject {
    uintptr_t address = 0;
    std::string file; // the archive member that defines it: "libkelvara_ui.a[Forms.cpp.o]"
};

std::map<std::string, DataObject> DataObjects(const std::string& files) {
    std::map<std::string, DataObject> objects;
    std::string file;
    const std::string command = "nm -C --defined-only --format=sysv " + files + " 2>/dev/null";
    FILE* nm = ::popen(command.c_str(), "r");
    if (nm == nullptr) {
        return objects;
    }
    char line[4096];
    while (std::fgets(line, sizeof line, nm) != nullptr) {
        // "Symbols from FILE:", then "name|address|class|type|size|line|section" per symbol.
        const std::string text(line);
        if (text.rfind("Symbols from ", 0) == 0) {
            file = text.substr(13, text.find_last_of(':') - 13);
            continue;
        }
        std::vector<std::string> fields;
        std::istringstream in(line);
        for (std::string field; std::getline(in, field, '|');) {
            const auto first = field.find_first_not_of(" \t\n");
            const auto last = field.find_last_not_of(" \t\n");
            fields.push_back(first == std::string::npos ? ""
                                                        : field.substr(first, last - first + 1));
        }
        if (fields.size() != 7 || fields[2].size() != 1 ||
            std::string("bBdDu").find(fields[2][0]) == std::string::npos ||
            fields[6].rfind(".data.rel.ro", 0) == 0 || fields[6].rfind(".rodata", 0) == 0 ||
            Toolchains(fields[0])) {
            continue;
        }
        objects[fields[0]] = {static_cast<uintptr_t>(std::stoull(fields[1], nullptr, 16)), file};
    }
    ::pclose(nm);
    return objects;
}

std::string Files() {
    std::string files = KELVARA_LIBRARIES;
    for (char& c : files) {
        if (c == ':') {
            c = ' ';
        }
    }
    return files;
}

// This program's file.
std::string Self() {
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

TEST(ProcessState, EveryObjectWithStaticStorageInOurLibrariesIsRegistered) {
    const auto ours = DataObjects(Files());
    // Only what is linked into this program can have registered itself here.
    const auto linked = DataObjects(Self());
    ASSERT_GT(ours.count("Capturing"), 0u) << "nm lists nothing for " << Files();
    ASSERT_GT(linked.count("Capturing"), 0u) << "nm lists nothing for " << Self();
    // Where this program was loaded: nm gives the file's addresses.
    const uintptr_t base = reinterpret_cast<uintptr_t>(&Capturing) - linked.at("Capturing").address;

    // A file of ours whose objects are all missing here is not linked into this program.
    std::map<std::string, bool> fileLinked;
    for (const auto& [name, object] : ours) {
        fileLinked[object.file] = fileLinked[object.file] || linked.count(name) != 0;
    }
    for (const auto& [file, in] : fileLinked) {
        EXPECT_TRUE(in) << file << " is not linked into this test, so its objects with static "
                        << "storage are not checked: link it";
    }

    std::set<std::string> registered;
    std::set<uintptr_t> registrations;
    for (const auto& r : kernel::ReadProcessState()) {
        EXPECT_TRUE(registered.insert(r.name).second) << r.name << " is registered twice";
        EXPECT_GT(ours.count(r.name), 0u)
            << r.name << " is registered, but our libraries define no such object";
        registrations.insert(reinterpret_cast<uintptr_t>(r.registration));
    }
    for (const auto& [name, object] : ours) {
        const auto here = linked.find(name);
        if (here == linked.end() || kOutside.count(name) != 0 ||
            registrations.count(base + here->second.address) != 0) {
            continue;
        }
        EXPECT_GT(registered.count(name), 0u)
            << name << ": register its reset beside its definition with a kernel::ProcessState "
            << "named \"" << name << "\" (or say why it is kept)";
    }
}

// Every seam replaced and every unit-level variable changed by a window's life, a stop and a
// restart with notices still due; the window's fixture then puts everything back.
TEST(ProcessState, AResetGivesBackWhatAFreshProcessFinds) {
    ASSERT_FALSE(fresh.empty());
    {
        auto input = std::make_shared<wavein::ScriptedInput>();
        testform::MainWindow window(input);
        ASSERT_TRUE(testform::MainWindow::Show());
        kernel::SetTickSourceForTesting([] { return 123456u; });
        kernel::SetMemoryTraceForTesting([](const char*, kernel::HGLOBAL) {});
        wavein::SetCallTraceForTesting([](const wavein::CallRecord&) {});
        wavein::SetPortAudioConversionForTesting(true);
        wavein::SetPortAudioCallbackProbeForTesting([](bool) {});
        ui::Application->SetExceptionReportForTesting([](const QString&) {});
        ui::Application->SetMainFormForTesting(Form1);
        input->Feed(Ramp(0, 1000), 250);
        ASSERT_TRUE(QTest::qWaitFor([] { return !Form1->StatusBar1->PanelText(0).isEmpty(); }));
        Form1->ToggleCapture();
        Form1->ToggleCapture();

        // Each state that can be reset differs from a fresh process's now, so the comparison
        // below shows its reset.
        std::map<std::string, std::string> now;
        for (const auto& r : kernel::ReadProcessState()) {
            now[r.name] = r.value;
        }
        for (const auto& r : fresh) {
            if (!r.kept) {
                EXPECT_NE(now[r.name], r.value) << r.name << " is as in a fresh process";
            }
        }
    }
    EXPECT_EQ(kernel::ReadProcessState(), fresh);
}

} // namespace

int main(int argc, char** argv) {
    fresh = kernel::ReadProcessState();
    ::testing::InitGoogleTest(&argc, argv);
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    QApplication app(argc, argv);
    ui::Application->Initialize();
    return RUN_ALL_TESTS();
}
