/*
 * Turns a tree writer's problem into an archive problem: the sentence is taken over as it is, and
 * the switch picks the kind and the status.
 */
#include "archive/ArchiveResult.h"

#include "platform/TreeWriter.h"

ArchiveProblem ArchiveProblem::OfWrite(const std::string& member, const WriteProblem& problem)
{
    using W = WriteProblem::Kind;
    ArchiveProblem out{member, problem.Text()};
    switch (problem.kind) {
    // Keeps the defaults, Kind::Other with B_ERROR.
    case W::None: break;
    case W::CannotOpenDestination:
        out.kind = Kind::CannotOpen;
        out.status = StatusFromErrno(problem.error);
        break;
    case W::NotPlainName: out.kind = Kind::Unsafe, out.status = B_BAD_VALUE; break;
    case W::LinkInTheWay: out.kind = Kind::InTheWay, out.status = B_NOT_ALLOWED; break;
    case W::FileInTheWay: out.kind = Kind::InTheWay, out.status = B_FILE_EXISTS; break;
    case W::FolderInTheWay: out.kind = Kind::InTheWay, out.status = B_IS_A_DIRECTORY; break;
    case W::NoSpace: out.kind = Kind::NoSpace, out.status = B_DEVICE_FULL; break;
    case W::CannotCreate:
    case W::CannotWrite:
        // A used-up quota (EDQUOT) counts as no room, just like a full disk; the status still
        // comes from the error number itself.
        out.kind = problem.error == ENOSPC || problem.error == EDQUOT ? Kind::NoSpace : Kind::WriteFailed;
        out.status = StatusFromErrno(problem.error);
        break;
    }
    return out;
}
