// RECEIVE and the receive machine.
#pragma once

bool receiveCommand();
