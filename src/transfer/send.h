// SEND and the send machine.
#pragma once

bool sendCommand();
