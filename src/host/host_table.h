// The host call table filled with our host's operations, and one run of the
// plug-in in a session.
#pragma once

#include "call_table/host_services.h"

namespace zelto::host {

class Session;

// Fills every slot the plug-in uses.
void BindHostTable(HostTable& table);

// Runs the plug-in once for the session: binds the table, enters the plug-in
// with the session as the current one, and when it returns (by its own exit
// or a hang-up) finishes the session, so every file it opened is closed.
// Returns the plug-in's result (always 0).
int RunPlugin(Session& session, int argc, char** argv);

}  // namespace zelto::host
