#pragma once
// Mock mode, switched on by E2E_MOCK=true: the generation client answers with canned results,
// and downloads, installs and model checks pretend to succeed.

namespace ombrevia {

// Reads E2E_MOCK at every call: on only when it is exactly "true".
bool is_mock_mode();

} // namespace ombrevia
