#pragma once

namespace agent {

// The retirement step: removes the first login item that names the agent's
// bundle (Orbela Tandem Agent.app, compared exactly) and reports true, which
// means "exit now", in every case. The item removed is the entry file that was
// listed, checked to be unchanged; an item from a system folder is hidden for
// this user. Logs nothing.
bool retireAgentLoginItem();

} // namespace agent
