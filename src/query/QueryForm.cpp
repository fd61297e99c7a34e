/*
 * Turns typed fields and menu codes into a QueryRequest without touching any window. BuildQuery
 * takes the criteria in turn, reads numbers with LeadingNumber, maps codes through switches that
 * each have a default, and last asks QueryRoots for the mount points. Sizes and ages saturate, so
 * an oversized entry becomes a huge limit, not a negative one.
 */
#include "query/QueryForm.h"

#include "platform/MessageCodes.h"
#include "platform/Volumes.h"

#include <limits>
#include <set>

#include <sys/stat.h>

QueryForm::QueryForm()
    : nameOp(ID_QUERY_CONTAINS), ageUnit(ID_QUERY_DAYS), sizeOp(ID_QUERY_SIZE_LT), sizeUnit(ID_QUERY_KILOBYTES)
{
}

int64_t LeadingNumber(const std::string& field)
{
    int64_t value = 0;
    for (char c : field) {
        if (c < '0' || c > '9')
            break;
        const int digit = c - '0';
        // Tested before multiplying, since signed overflow is undefined: with 922337203685477580
        // read so far, a next digit 7 gives exactly the maximum, while 8 returns it early.
        if (value > (std::numeric_limits<int64_t>::max() - digit) / 10)
            return std::numeric_limits<int64_t>::max();
        value = value * 10 + digit;
    }
    return value;
}

namespace {
int64_t Saturated(int64_t a, int64_t b)
{
    int64_t out;
    return __builtin_mul_overflow(a, b, &out) ? std::numeric_limits<int64_t>::max() : out;
}

// mktime carries out-of-range parts over, so month 0, day 15, year 2025 becomes 15 December 2024.
// The remainders keep each part within int.
time_t LocalMidnight(const std::string& month, const std::string& day, const std::string& year)
{
    struct tm t {};
    t.tm_mon = int(LeadingNumber(month) % 10000) - 1;
    t.tm_mday = int(LeadingNumber(day) % 10000);
    t.tm_year = int(LeadingNumber(year) % 100000) - 1900;
    // Minus one lets mktime work out whether daylight saving applies on that day.
    t.tm_isdst = -1;
    return mktime(&t);
}

NameOp NameOpFor(uint32_t code)
{
    switch (code) {
    case ID_QUERY_ISNOT: return NameOp::IsNot;
    case ID_QUERY_IS: return NameOp::Is;
    case ID_QUERY_STARTS: return NameOp::StartsWith;
    case ID_QUERY_ENDS: return NameOp::EndsWith;
    default: return NameOp::Contains;
    }
}

SizeOp SizeOpFor(uint32_t code)
{
    switch (code) {
    case ID_QUERY_SIZE_EQ: return SizeOp::Equal;
    case ID_QUERY_SIZE_GT: return SizeOp::AtLeast;
    default: return SizeOp::AtMost;
    }
}

int64_t SizeUnit(uint32_t code)
{
    switch (code) {
    case ID_QUERY_BYTES: return 1;
    case ID_QUERY_MEGABYTES: return 1048576;
    default: return 1024;
    }
}

int64_t AgeUnitSeconds(uint32_t code, int64_t n)
{
    switch (code) {
    case ID_QUERY_HOURS: return Saturated(n, kSecondsPerHour);
    case ID_QUERY_WEEKS: return Saturated(n, kSecondsPerWeek);
    case ID_QUERY_YEARS: {
        const double seconds = double(n) * kSecondsPerYear;
        // Converting a double beyond int64_t is undefined, so the cut comes at 9.0e18, just under
        // 2^63.
        return seconds >= 9.0e18 ? std::numeric_limits<int64_t>::max() : int64_t(seconds);
    }
    default: return Saturated(n, kSecondsPerDay);
    }
}
} // namespace

std::optional<QueryRequest> BuildQuery(const QueryForm& form, time_t now, std::vector<std::string>* alerts)
{
    QueryRequest request;
    bool criterion = false;
    if (!form.name.empty()) {
        request.expression.name = NameTerm{NameOpFor(form.nameOp), form.name};
        criterion = true;
    }
    if (form.fileSize) {
        request.expression.size = SizeTerm{SizeOpFor(form.sizeOp), Saturated(LeadingNumber(form.size), SizeUnit(form.sizeUnit))};
        criterion = true;
    }
    if (form.dateBetween) {
        const time_t from = LocalMidnight(form.month1, form.day1, form.year1);
        const time_t to = LocalMidnight(form.month2, form.day2, form.year2);
        // Equal dates fail too, as both ends are midnights. A bad pair also voids a name or size
        // criterion, so the second alert follows and nothing is searched.
        if (to <= from) {
            alerts->push_back(kBadDatesText);
            criterion = false;
        } else {
            request.expression.date = DateTerm{from, to};
            criterion = true;
        }
    } else if (form.notOlderThan) {
        const int64_t back = AgeUnitSeconds(form.ageUnit, LeadingNumber(form.age));
        // An age reaching back to 1970 or beyond drops the lower bound; otherwise 3 days gives now
        // - 259200.
        request.expression.date = DateTerm{time_t(back >= int64_t(now) ? std::numeric_limits<time_t>::min() : now - back), {}};
        criterion = true;
    }
    if (!criterion) {
        alerts->push_back(kNoCriterionText);
        return std::nullopt;
    }
    // The text only narrows a search: ticking it alone does not count as a criterion.
    if (form.findText)
        request.text = form.text;
    request.roots = QueryRoots(form.volume);
    return request;
}

std::vector<std::string> QueryRoots(dev_t device)
{
    std::vector<std::string> roots;
    std::set<dev_t> seen;
    for (const Volume& volume : DistinctFileSystems(ListVolumes(true))) {
        if (!volume.KnowsQuery())
            continue;
        if (device != 0 && volume.device != device)
            continue;
        struct stat st;
        if (stat(volume.mountPoint.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            continue;
        // The device is that of the mounted folder itself; insert fails for one already seen, so
        // the first mount point listed wins.
        if (seen.insert(st.st_dev).second)
            roots.push_back(volume.mountPoint);
    }
    return roots;
}
