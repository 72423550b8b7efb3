// SERVER: serving a remote partner.
#pragma once

bool serverCommand();
