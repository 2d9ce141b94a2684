// The text of the box that says no drive can be updated. Its first line is
// the plain sentence; it then says why, from the account of the drives
// found: each drive of the model whose hardware code no carried image is
// built for, or else the CD/DVD drives that were found (or that there was
// none), and last the drives that could not be opened for lack of rights,
// with the advice to run the program as administrator.
#pragma once

// Writes the text into buffer and returns buffer. Drive texts are cut, not
// overrun, when buffer is short; NoDriveMessageSize always suffices.
constexpr int NoDriveMessageSize = 4096;
const char *NoDriveMessage(char *buffer, int size);
