// The embedded firmware image slots and the container operations that do
// not need the window. The slot format itself is in image/SlotFormat.h.
#pragma once
#include <windows.h>
#include "image/SlotFormat.h"

using SlotFormat::BlockSlotSize;
using SlotFormat::MaxBlocks;
using SlotFormat::SlotSize;
constexpr int SlotCount = 2;

// The program's names for the header fields.
constexpr DWORD SlotHeaderSize = SlotFormat::HeaderSize;
constexpr DWORD HeaderScrambleFlag = SlotFormat::OffScrambleFlag;
constexpr DWORD HeaderChecksum = SlotFormat::OffChecksum;
constexpr DWORD HeaderBlockCount = SlotFormat::OffBlockCount;
constexpr DWORD HeaderBlockLength = SlotFormat::OffBlockLength;

// The marker texts and the test for one of them at a position.
using SlotFormat::DesignMarkerText;
using SlotFormat::OddMarkerText;
using SlotFormat::WideTextAt;

// The two slots as the program carries them, back to back (generated data).
extern const BYTE EmbeddedSlots[SlotCount * SlotSize];

// The slots in use: EmbeddedSlots, unless a test points it elsewhere.
extern const BYTE *FirmwareSlots;

// The slot whose header was last loaded; null until then.
extern const BYTE *CurrentImage;

// True when the slot holds an image: its magic, and a block count that fits.
bool HoldsImage(const BYTE *slot);

// Block k of a slot.
inline const BYTE *SlotBlock(const BYTE *slot, int k) { return SlotFormat::Block(slot, k); }

// Descrambles length bytes (rounded up to whole groups of eight) in place
// when enable is not 0. Always returns 1.
int Unscramble(BYTE *buffer, DWORD length, BYTE enable);
