// How an operation on entries ended: the one result of copying, moving, linking
// and trashing entries and of copying one file's data.
#pragma once

enum class Outcome {
    Done,    // everything was carried out
    Skipped, // left alone on purpose: an overwrite answer, the entry itself as its destination
    Failed,  // an error (reported to the job by name); what existed before is intact
    Stopped, // the user stopped the transfer; nothing partial is left of the file being written
};

// The outcome of a whole made of parts: Stopped over Failed over Skipped over Done.
constexpr Outcome Combine(Outcome a, Outcome b)
{
    return static_cast<int>(a) > static_cast<int>(b) ? a : b;
}
