// The two boxes of the entry function beside the window: what the switches
// and exit codes are (/?), and that another copy runs elsewhere on the
// machine (another user's, or an update service's).
#pragma once

void ShowSwitchesHelp();
void ShowRunningElsewhere();
