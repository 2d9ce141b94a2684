#include "drive/TransferArea.h"
#include "os/Os.h"

namespace {

// The built-in area: static storage, so a process that never gives a
// request up needs no allocation for it.
alignas(4096) BYTE BuiltInArea[TTransferArea::Size];

}  // namespace

BYTE *TTransferArea::Get() {
    if (None) return nullptr;
    return Fresh ? Fresh : BuiltInArea;
}

void TTransferArea::GiveUp() {
    // The area given up is never freed: not even at the end of the process,
    // while the layer that holds it is still loaded.
    ++GivenUp;
    Fresh = static_cast<BYTE *>(Os.AllocBuffer(Size));
    None = Fresh == nullptr;
}

void TTransferArea::Release() {
    if (Fresh) Os.FreeBuffer(Fresh);
    Fresh = nullptr;
}
