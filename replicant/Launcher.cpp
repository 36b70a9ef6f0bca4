// The program the user starts: it asks the tray host to add the replicant
// unless an item named "Tezu" is there already, and ends at once.

#include "platform/Application.h"
#include "platform/Deskbar.h"
#include "platform/Roster.h"

namespace {
constexpr const char* kSignature = "application/x-vnd.Tezu";
constexpr const char* kItemName = "Tezu";
}  // namespace

class Launcher : public BApplication {
public:
    Launcher();
    ~Launcher() override = default;
};

Launcher::Launcher() : BApplication(kSignature) {
    BDeskbar deskbar;
    if (deskbar.HasItem(kItemName)) {
        return;
    }
    BRoster roster;
    entry_ref ref;
    roster.FindApp(kSignature, &ref);
    deskbar.AddItem(&ref);
}

int main() {
    // The message loop is never run: the launcher's work is done in its constructor.
    auto* launcher = new Launcher();
    delete launcher;
    return 0;
}
