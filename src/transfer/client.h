// The commands that drive a remote server: GET, FINISH, LOGOUT, BYE, REMOTE.
#pragma once

bool getCommand();
bool finishCommand();
bool logoutCommand();
bool byeCommand();
bool remoteCommand();
