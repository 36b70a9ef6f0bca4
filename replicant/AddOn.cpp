// The add-on's entry point, looked up by the tray host after dlopen.
#include "replicant/Tezu.h"

extern "C" __attribute__((visibility("default"))) BView* instantiate_deskbar_item() { return new Tezu(); }
