// Test entry for tests that need the toolkit: one QApplication on the offscreen platform.
#include "platform/ui/Application.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    QApplication app(argc, argv);
    ui::Application->Initialize();
    return RUN_ALL_TESTS();
}
