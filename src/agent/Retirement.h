#pragma once

namespace agent {

// The retirement step: removes the first login item that names the agent's
// bundle (Orbela Tandem Agent.app, compared exactly) and reports true, which
// means "exit now", in every case. Logs nothing.
bool retireAgentLoginItem();

} // namespace agent
