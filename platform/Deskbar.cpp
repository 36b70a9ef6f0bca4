/*
 * Turns each tray call into one request message and one answer from the host. The requests that
 * carry data go through ask(), which folds a missing host, a failed delivery and the host's own
 * verdict into one status. Nothing is kept between calls; a new BMessenger is made each time.
 */
#include "platform/Deskbar.h"

#include "platform/Message.h"
#include "platform/Messenger.h"

namespace {

// The host answers at once; a host that does not within this time is
// taken as not running.
constexpr bigtime_t kReplyTimeout = 5000000;

// Blocks the calling thread until the answer or the timeout. A reply can hold details even when
// the status is a failure, as AddItem uses.
status_t ask(BMessage* request, BMessage* reply) {
    BMessenger host(kDeskbarSignature);
    if (!host.IsValid()) {
        return B_BAD_PORT_ID;
    }
    status_t s = host.SendMessage(request, reply, kReplyTimeout, kReplyTimeout);
    if (s != B_OK) {
        return s;
    }
    if (reply->what != kDeskbarReply) {
        return B_ERROR;
    }
    // Starts as a failure, so success has to come from the reply's own status field.
    int32 status = B_ERROR;
    reply->FindInt32("status", &status);
    return status;
}

}  // namespace

BDeskbar::BDeskbar() = default;
BDeskbar::~BDeskbar() = default;

bool BDeskbar::IsRunning() const { return BMessenger(kDeskbarSignature).IsValid(); }

bool BDeskbar::HasItem(const char* name) const {
    int32 id;
    return GetItemInfo(name, &id) == B_OK;
}

status_t BDeskbar::GetItemInfo(const char* name, int32* id) const {
    if (!name || !id) {
        return B_BAD_VALUE;
    }
    BMessage request(kDeskbarGetItemInfo), reply;
    request.AddString("name", name);
    status_t s = ask(&request, &reply);
    if (s == B_OK) {
        s = reply.FindInt32("id", id);
    }
    return s;
}

status_t BDeskbar::AddItem(entry_ref* ref, int32* id, std::string* error) {
    if (!ref) {
        return B_BAD_VALUE;
    }
    BMessage request(kDeskbarAddItem), reply;
    request.AddRef("ref", ref);
    status_t s = ask(&request, &reply);
    // The id is optional here, and one missing from the reply does not undo the success.
    if (s == B_OK && id) {
        reply.FindInt32("id", id);
    }
    if (s != B_OK && error) {
        *error = reply.GetString("error", strstatus(s));
    }
    return s;
}

status_t BDeskbar::RemoveItem(const char* name) {
    if (!name) {
        return B_BAD_VALUE;
    }
    BMessage request(kDeskbarRemoveItem), reply;
    request.AddString("name", name);
    return ask(&request, &reply);
}
