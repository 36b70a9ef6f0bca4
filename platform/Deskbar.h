// BDeskbar: the client side of the tray host. Every call is a message to
// the host application ("application/x-vnd.Be-TSKB") on the session bus;
// when the host does not run, the calls fail and change nothing.
#pragma once

#include <string>

#include "platform/Entry.h"
#include "platform/SupportDefs.h"

constexpr const char* kDeskbarSignature = "application/x-vnd.Be-TSKB";

// Message codes of the host's protocol.
enum : uint32 {
    kDeskbarHasItem = fourcc("DBhi"),
    kDeskbarGetItemInfo = fourcc("DBgi"),
    kDeskbarAddItem = fourcc("DBad"),
    kDeskbarRemoveItem = fourcc("DBrm"),
    kDeskbarCountItems = fourcc("DBct"),
    kDeskbarReply = fourcc("DBrp"),
};

class TEZU_EXPORT BDeskbar {
public:
    BDeskbar();
    ~BDeskbar();

    bool IsRunning() const;
    bool HasItem(const char* name) const;
    // The item's id by its name (B_NAME_NOT_FOUND when there is none).
    status_t GetItemInfo(const char* name, int32* id) const;
    // Loads the add-on file `ref` names and adds the view its
    // instantiate_deskbar_item returns. A host that refuses the file says
    // why in `error`.
    status_t AddItem(entry_ref* ref, int32* id = nullptr, std::string* error = nullptr);
    status_t RemoveItem(const char* name);
};
