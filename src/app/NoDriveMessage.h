// The text of the box that says no drive can be updated. When the drive
// discovery was refused access to CD/DVD drives, it names them and says to
// run the program as administrator; otherwise it is the plain sentence.
#pragma once

// Writes the text into buffer (size at least 256) and returns buffer.
const char *NoDriveMessage(char *buffer, int size);
