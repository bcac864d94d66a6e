// Test main: a Qt application on the offscreen platform, and a fresh settings folder and state
// folder (where the window programs keep their failure log) for every test.
#include "ModalDriver.h"

#include <QApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <cstdlib>
#include <memory>

namespace {

class FreshSettingsFolder : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo&) override {
        dir_ = std::make_unique<QTemporaryDir>();
        qputenv("ORVEL_SETTINGS_DIR", dir_->path().toLocal8Bit());
        qputenv("XDG_STATE_HOME", (dir_->path() + "/state").toLocal8Bit());
    }
    void OnTestEnd(const ::testing::TestInfo&) override {
        CancelModalWatchers();
        dir_.reset();
    }

private:
    std::unique_ptr<QTemporaryDir> dir_;
};

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("ORVEL_BUILD_DIR")) qputenv("ORVEL_BUILD_DIR", ORVEL_BUILD_DIR_DEFAULT);
    QTemporaryDir runtimeDir;
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) qputenv("XDG_RUNTIME_DIR", runtimeDir.path().toLocal8Bit());
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshSettingsFolder);
    return RUN_ALL_TESTS();
}
