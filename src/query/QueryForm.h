// The search form as the query window holds it (menu choices as their command
// codes, fields as typed), and the one step that turns it into a search: the
// expression, the volumes to walk and the content filter, or the alerts that say
// why there is nothing to search.
#pragma once
#include "query/QueryExpression.h"

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

inline constexpr const char* kNoCriterionText = "No Criteria Entered, Or Invalid Criteria\nPleaes Modify Query";
inline constexpr const char* kBadDatesText = "Date 2 must be greater then Date1.";
inline constexpr const char* kNoQueryHelpText = "Sorry no Query Help is available at this time.\nMaybe Someday...";

constexpr int64_t kSecondsPerHour = 3600;
constexpr int64_t kSecondsPerDay = 86400;
constexpr int64_t kSecondsPerWeek = 604800;
constexpr double kSecondsPerYear = 31557600.0; // 365.25 days

struct QueryForm {
    uint32_t nameOp;     // ID_QUERY_CONTAINS .. ID_QUERY_ENDS
    std::string name;
    dev_t volume = 0;    // 0: every volume
    bool findText = false;
    std::string text;
    bool dateBetween = false;
    std::string month1, day1, year1, month2, day2, year2;
    bool notOlderThan = false;
    std::string age;
    uint32_t ageUnit;    // ID_QUERY_HOURS .. ID_QUERY_YEARS
    bool fileSize = false;
    uint32_t sizeOp;     // ID_QUERY_SIZE_EQ, _GT (at least), _LT (at most)
    std::string size;
    uint32_t sizeUnit;   // ID_QUERY_BYTES, _KILOBYTES, _MEGABYTES

    QueryForm();
};

struct QueryRequest {
    QueryExpression expression;
    std::optional<std::string> text; // the content filter
    std::vector<std::string> roots;  // mount points to walk
};

// `now` is the time "Not Older Than" counts back from. Returns no request when
// the form names no criterion; `alerts` receives the texts to show, in order.
std::optional<QueryRequest> BuildQuery(const QueryForm& form, time_t now, std::vector<std::string>* alerts);

// The leading decimal digits of a field as a number (0 when there are none);
// saturates instead of overflowing.
int64_t LeadingNumber(const std::string& field);

// The volumes a search walks: every storage volume, or the one with `device`,
// one mount point per device (a device mounted twice is walked once).
std::vector<std::string> QueryRoots(dev_t device);
