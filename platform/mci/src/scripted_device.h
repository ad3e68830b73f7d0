// The scripted MCI device's row for the device table (knobs in
// platform/mci/mci_scripted.h). It takes requests only while a test has
// armed it; tests put it before the table (useExtraDeviceKinds).
#pragma once

#include "platform/mci/src/mci_device.h"

namespace mci {

extern const DeviceKind SCRIPTED_KIND;

} // namespace mci
