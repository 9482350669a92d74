// What k7cli tells the shell, and a station's result per port; scripts on production lines branch
// on these.
#pragma once

enum ExitCode : int {
    ExitDone = 0,
    ExitTransferFailed = 1, // no answer in time, link lost, port error
    ExitUsage = 2,          // bad options, values out of range, unusable file: nothing was sent
    ExitVerifyDiffers = 3,  // the receiver holds other bytes than expected
    ExitInterrupted = 130,  // Ctrl+C or SIGTERM
};

// A transfer failure outweighs a difference found, which outweighs success.
inline int worseExit(int a, int b)
{
    const auto rank = [](int code) {
        return code == ExitTransferFailed ? 2 : code == ExitVerifyDiffers ? 1 : 0;
    };
    return rank(b) > rank(a) ? b : a;
}
