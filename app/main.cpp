// The torvel program: starts the application and runs its event loop.
#include "platform/loom/LMApplication.h"
#include "platform/loom/LMBundle.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

class TorvelLauncher final : public LMApplicationDelegate {
public:
    explicit TorvelLauncher(bool quitAfterLaunch) : mQuitAfterLaunch(quitAfterLaunch) {}
    void applicationDidFinishLaunching() override {
        const LMBundle* main = LMBundle::mainBundle();
        std::fprintf(stderr, "Torvel started (resources in %s)\n", main ? main->bundlePath().c_str() : "no bundle");
        if (mQuitAfterLaunch)
            LMApplicationTerminate(0);
    }

private:
    bool mQuitAfterLaunch;
};

} // namespace

int main(int argc, char** argv) {
    // "--quit-after-launch" lets the tests start the program and see it come up.
    bool quit = argc > 1 && std::strcmp(argv[1], "--quit-after-launch") == 0;
    TorvelLauncher launcher(quit);
    return LMApplicationMain(argc, argv, &launcher);
}
