// The places one list showed, oldest first, and which of them it shows now:
// Back and Forward step through them, the history menu jumps to one. Going
// somewhere new (not by Back or Forward) drops the places after the current
// one. Each place keeps the row that was selected when the list left it, so
// that the row comes back with the place.
//
// Kept by the list's folder session (FolderSession.h); saved per pane in the
// settings file as Place::Text() lines. What is read back is outside input:
// at most kMaxPlaces places, lines that are not a place are left out.
// Threads: GUI thread; plain data, nothing here touches the disk.
#pragma once
#include "panes/Place.h"

#include <optional>
#include <string>
#include <vector>

class PlaceHistory {
public:
    static constexpr size_t kMaxPlaces = 40;
    // The places the history menu offers.
    static constexpr size_t kMenuPlaces = 20;

    // The list now shows `arrived`, having left `left` (its `select` the row
    // selected there) by going somewhere new.
    void Arrived(const std::optional<Place>& left, const Place& arrived);
    // The list went back or forward to the place at `index`, leaving `left`.
    void MovedTo(size_t index, const std::optional<Place>& left);
    // Forgets the place at `index` (it could not be shown any more).
    void Forget(size_t index);

    size_t Count() const { return fPlaces.size(); }
    // The place shown now; Count() when there is none yet.
    size_t Current() const { return fCurrent; }
    const Place& At(size_t index) const { return fPlaces[index]; }
    std::optional<size_t> BackIndex() const;
    std::optional<size_t> ForwardIndex() const;

    // Replaces the places (bounded, as read from a file); `current` is clamped.
    void Restore(std::vector<Place> places, size_t current);

private:
    void KeepRow(const std::optional<Place>& left);

    std::vector<Place> fPlaces;
    size_t fCurrent = 0;
};
