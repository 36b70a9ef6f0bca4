// BArchivable: objects that can put themselves into a message and be
// rebuilt from it by class name.
#pragma once

#include "platform/SupportDefs.h"

class BMessage;

class TEZU_EXPORT BArchivable {
public:
    BArchivable() = default;
    virtual ~BArchivable() = default;
    virtual status_t Archive(BMessage* archive, bool deep = true) const;
};

// True when the archive's "class" field names `className`.
TEZU_EXPORT bool validate_instantiation(BMessage* archive, const char* className);
