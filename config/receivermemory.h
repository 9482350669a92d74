// The size of the receiver's memory, which every layer from the image to the wire shares.
#pragma once

// Addresses 0 to ReceiverMemorySize - 1.
constexpr int ReceiverMemorySize = 64;
