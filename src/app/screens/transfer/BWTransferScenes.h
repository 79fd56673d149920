// Registers the transfer screens' scenes, interface files and transitions: scan and connect,
// send progress, waiting and accept, receive progress, connect to computer.
#pragma once

void BWRegisterTransferScreens();
