// The manifest lines of the plugin-settings tests' plugin: event-capable,
// with a switch, a choice, a secret and a configuration test.
#pragma once

namespace lp::test {

inline constexpr const char* kWeatherManifest = R"(events = ["message.received"]
capabilities = ["plugin.test"]
[permissions]
message_metadata = true
[[settings]]
key = "metric"
label = "Metric units"
type = "bool"
default = true
help = "Show temperatures in Celsius"
[[settings]]
key = "region"
label = "Region"
type = "select"
options = ["eu", "us", "asia"]
default = "us"
[[settings]]
key = "token"
label = "Access token"
type = "secret"
)";

}  // namespace lp::test
