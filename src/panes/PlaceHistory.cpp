/*
 * Keeps a bounded list of places and an index into it. Arrived extends the list, MovedTo only
 * shifts the index, and both first let KeepRow store the selected row in the place being left,
 * which works only while fCurrent still points at it. Comparing places ignores `select`, so a
 * different row does not make a different place.
 */
#include "panes/PlaceHistory.h"

void PlaceHistory::KeepRow(const std::optional<Place>& left)
{
    // The row is the place's own only when the list really left that place.
    if (left && fCurrent < fPlaces.size() && *left == fPlaces[fCurrent] && !left->select.empty())
        fPlaces[fCurrent].select = left->select;
}

void PlaceHistory::Arrived(const std::optional<Place>& left, const Place& arrived)
{
    KeepRow(left);
    if (fCurrent < fPlaces.size() && fPlaces[fCurrent] == arrived)
        return; // shown again: nothing new
    // With A, B, C and A current, arriving at D leaves A, D.
    if (fCurrent < fPlaces.size())
        fPlaces.erase(fPlaces.begin() + std::ptrdiff_t(fCurrent) + 1, fPlaces.end());
    Place kept = arrived;
    kept.select.clear();
    fPlaces.push_back(std::move(kept));
    if (fPlaces.size() > kMaxPlaces)
        fPlaces.erase(fPlaces.begin(), fPlaces.begin() + std::ptrdiff_t(fPlaces.size() - kMaxPlaces));
    fCurrent = fPlaces.size() - 1;
}

void PlaceHistory::MovedTo(size_t index, const std::optional<Place>& left)
{
    if (index >= fPlaces.size())
        return;
    KeepRow(left);
    fCurrent = index;
}

void PlaceHistory::Forget(size_t index)
{
    if (index >= fPlaces.size())
        return;
    fPlaces.erase(fPlaces.begin() + std::ptrdiff_t(index));
    // Forgetting 0 while 2 is current gives 1, the same place as before. Forgetting the current
    // place selects the one that slides into its index, or the previous one at the end.
    if (fCurrent > index || (fCurrent == fPlaces.size() && fCurrent > 0))
        --fCurrent;
}

std::optional<size_t> PlaceHistory::BackIndex() const
{
    if (fCurrent == 0 || fCurrent > fPlaces.size())
        return std::nullopt;
    return fCurrent - 1;
}

std::optional<size_t> PlaceHistory::ForwardIndex() const
{
    // Adding to fCurrent, rather than taking 1 from the size, avoids unsigned wraparound in an
    // empty history.
    if (fCurrent + 1 >= fPlaces.size())
        return std::nullopt;
    return fCurrent + 1;
}

void PlaceHistory::Restore(std::vector<Place> places, size_t current)
{
    if (places.size() > kMaxPlaces) {
        const size_t cut = places.size() - kMaxPlaces;
        places.erase(places.begin(), places.begin() + std::ptrdiff_t(cut));
        // Of 45 places the oldest 5 go: current 7 becomes 2, and current 3, itself cut, becomes 0.
        current = current >= cut ? current - cut : 0;
    }
    fPlaces = std::move(places);
    fCurrent = fPlaces.empty() ? 0 : std::min(current, fPlaces.size() - 1);
}
