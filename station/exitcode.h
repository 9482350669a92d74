// What k7cli tells the shell; scripts on production lines branch on these.
#pragma once

enum ExitCode : int {
    ExitDone = 0,
    ExitTransferFailed = 1, // no answer in time, link lost, port error
    ExitUsage = 2,          // bad options, values out of range, unusable file: nothing was sent
    ExitVerifyDiffers = 3,  // the receiver holds other bytes than expected
    ExitInterrupted = 130,  // Ctrl+C or SIGTERM
};
