// Finders that count what they are asked to do: wrapped around the real
// ones, so that a test can tell which of them ran on a song and which had
// their kept results read back instead.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "analysis/finders.h"

namespace velnoria::testsupport {

struct FinderCalls {
    int initialize = 0;
    long processSamples = 0;  // blocks
    int storeResults = 0;
};

// By the finder's name.
using FinderCounts = std::map<std::string, FinderCalls>;

class CountedFinder : public analysis::Finder {
public:
    CountedFinder(std::unique_ptr<analysis::Finder> inner, FinderCounts& counts)
        : inner_(std::move(inner)), calls_(counts[inner_->name()]) {}
    std::string name() const override { return inner_->name(); }
    int version() const override { return inner_->version(); }
    std::vector<Input> inputs() const override { return inner_->inputs(); }
    bool listens() const override { return inner_->listens(); }
    void initialize(double rate) override {
        ++calls_.initialize;
        inner_->initialize(rate);
    }
    void processSamples(const float* mono, std::size_t frames) override {
        ++calls_.processSamples;
        inner_->processSamples(mono, frames);
    }
    void storeResults(analysis::Findings& found) override {
        ++calls_.storeResults;
        inner_->storeResults(found);
    }
    analysis::KeptResult keep(const analysis::Findings& found) const override { return inner_->keep(found); }
    bool restore(const analysis::KeptResult& kept, analysis::Findings& found) const override {
        return inner_->restore(kept, found);
    }

private:
    std::unique_ptr<analysis::Finder> inner_;
    FinderCalls& calls_;
};

// All that was found, as text: the beats with their bars, the tempo, the
// chords, the key, the notes played.
std::string MusicText(const analysis::SongMusic& music);

// The finders of the song's music at `versions`, each counted in `counts`.
analysis::FinderList CountedMusicFinders(FinderCounts& counts, const analysis::FinderVersions& versions = {});

// The finders that ran (stored a result), by name.
std::set<std::string> FindersRun(const FinderCounts& counts);

}  // namespace velnoria::testsupport
