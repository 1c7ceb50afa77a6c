// The erases handed over (platform.h), for back ends that carry each one out
// at once, on the program's own thread: the DOS one and the Windows one. The
// result is kept until it is taken, so the caller's order of erase and
// report stays that of Erase alone. Uses nothing but Platform::Erase.
#include "dos/platform.h"

namespace {

struct KeptErase {
    bool Kept;
    char Name[80];
    uint8_t Attributes;
    uint32_t Size;
    DosErrorCode Code;
};

KeptErase Kept;

}  // namespace

bool Platform::HandOverErase(const char* name, uint8_t attributes, uint32_t size) {
    if (Kept.Kept)
        return false;
    Kept.Code = Platform::Erase(name);
    unsigned length = 0;
    for (; length < sizeof Kept.Name - 1 && name[length] != '\0'; ++length)
        Kept.Name[length] = name[length];
    Kept.Name[length] = '\0';
    Kept.Attributes = attributes;
    Kept.Size = size;
    Kept.Kept = true;
    return true;
}

bool Platform::TakeErase(bool, char (&name)[80], uint8_t& attributes, uint32_t& size, DosErrorCode& code) {
    if (!Kept.Kept)
        return false;
    for (unsigned i = 0; i < sizeof name; ++i)
        name[i] = Kept.Name[i];
    attributes = Kept.Attributes;
    size = Kept.Size;
    code = Kept.Code;
    Kept.Kept = false;
    return true;
}

// An erase here is over before HandOverErase returns.
void Platform::StopErases() {}
