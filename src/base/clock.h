// SPDX-License-Identifier: Apache-2.0
// The monotonic clock that every deadline of a request is measured on.
#pragma once

// Milliseconds since an arbitrary start; never goes back.
long long monotonic_ms();
// Microseconds on the same clock: the time a request took.
long long monotonic_us();
