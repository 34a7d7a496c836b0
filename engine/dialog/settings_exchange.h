// What the library and the dialog program beside it say to each other over
// the socket between them: the settings and the test image one way, the
// user's answer the other. Both ends are built from the same source, so the
// records go as they lie in memory, behind a tag and a version.
#pragma once

#include <optional>

#include "engine/dialog/preview.h"
#include "quicktime/types.h"

namespace kest::engine::dialog {

struct DialogRequest {
    SCTemporalSettings temporal{};
    SCSpatialSettings spatial{};
    TestImage image;  // 0 × 0: no test image
};

struct DialogAnswer {
    bool confirmed = false;
    SCTemporalSettings temporal{};
    SCSpatialSettings spatial{};
};

// Each false (or empty) when the other end went away or sent something else.
bool SendRequest(int socket, const SCTemporalSettings& temporal, const SCSpatialSettings& spatial,
                 const TestImage* image);
std::optional<DialogRequest> ReceiveRequest(int socket);
bool SendAnswer(int socket, const DialogAnswer& answer);
std::optional<DialogAnswer> ReceiveAnswer(int socket);

}  // namespace kest::engine::dialog
