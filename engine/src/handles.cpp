// The handle table: slots, their generations, and the graves of freed tempo
// streams that a worker pass may still be using. Window thread only, under
// the engine's apiMutex.
#include <algorithm>

#include "engine.h"

namespace velnoria::engine {

void Reclaim() {
    Engine& e = E();
    const std::uint64_t audioLeft = e.audio.left.load(std::memory_order_acquire);
    const std::uint64_t feederLeft = e.feeder.left.load(std::memory_order_acquire);
    const std::uint64_t renderLeft = e.render.left.load(std::memory_order_acquire);
    std::erase_if(e.graveyard, [&](const Grave& g) {
        // A pass already entered at the burial may still hold the stream. With 7 audio passes
        // entered and 6 left by then, the grave stays until audio.left reaches 7, and the feeder
        // and render counts must catch up likewise.
        if (audioLeft < g.audioPass || feederLeft < g.feederPass || renderLeft < g.renderPass) return false;
        delete g.stream;
        return true;
    });
}

// The stream must already be out of `live`, so that passes entered after these counts are read do
// not pick it up. With no pass under way, the Reclaim below deletes it at once.
void Bury(TempoStream* s) {
    Engine& e = E();
    e.graveyard.push_back({s, e.audio.entered.load(std::memory_order_seq_cst),
                           e.feeder.entered.load(std::memory_order_seq_cst),
                           e.render.entered.load(std::memory_order_seq_cst)});
    Reclaim();
}

// The slot number is stored plus one, so that no handle is 0, which Allocate returns on failure:
// slot 0 in generation 1 gives 2048 + 1 = 2049.
DWORD MakeHandle(std::size_t index, DWORD generation) {
    return (generation << kSlotBits) | static_cast<DWORD>(index + 1);
}

Slot* Find(DWORD handle) {
    const DWORD index = handle & kSlotMask;
    if (index == 0 || index > kSlots) return nullptr;
    Slot& s = E().slots[index - 1];
    if (s.kind == SlotKind::Free || s.generation != (handle >> kSlotBits)) return nullptr;
    return &s;
}

DWORD Allocate(SlotKind kind, Slot** out) {
    Engine& e = E();
    for (std::size_t i = 0; i < kSlots; ++i) {
        Slot& s = e.slots[i];
        if (s.kind != SlotKind::Free) continue;
        // Generations have the 21 bits above the slot number and wrap to 0 after 2097151.
        const DWORD gen = (s.generation + 1) & ((1u << (32 - kSlotBits)) - 1);
        s = Slot{};
        s.kind = kind;
        s.generation = gen;
        *out = &s;
        return MakeHandle(i, gen);
    }
    return 0;
}

void ReleaseSlot(Slot& s) {
    Engine& e = E();
    if (s.kind == SlotKind::Tempo) {
        const std::size_t index = static_cast<std::size_t>(&s - e.slots.data());
        e.live[index].store(nullptr, std::memory_order_seq_cst);
        NoteMixEdit();
        Bury(s.tempo);
        const DWORD src = s.sourceHandle;
        const DWORD gen = s.generation;
        s = Slot{};
        s.generation = gen;
        // The source's slot is freed too, unless its handle is already dead. Both slots keep their
        // generation, so the next Allocate counts on from it.
        if (Slot* source = Find(src)) {
            const DWORD g = source->generation;
            *source = Slot{};
            source->generation = g;
        }
        return;
    }
    const DWORD gen = s.generation;
    s = Slot{};
    s.generation = gen;
}

TempoStream* TempoOf(DWORD handle, Slot** slotOut) {
    Slot* s = Find(handle);
    if (!s) return Fail<TempoStream*>(BASS_ERROR_HANDLE, nullptr);
    // Filled in for a decoding channel too, before the failure below; untouched for a dead handle.
    if (slotOut) *slotOut = s;
    if (s->kind != SlotKind::Tempo) return Fail<TempoStream*>(BASS_ERROR_DECODE, nullptr);
    return s->tempo;
}

void FreeAllSlots() {
    Engine& e = E();
    for (std::size_t i = 0; i < kSlots; ++i) {
        e.live[i].store(nullptr);
        Slot& s = e.slots[i];
        // Deletes without looking at the pass counts, so the workers must have stopped.
        if (s.kind == SlotKind::Tempo) delete s.tempo;
        const DWORD gen = s.generation;
        s = Slot{};
        s.generation = gen;
    }
    for (const Grave& g : e.graveyard) delete g.stream;
    e.graveyard.clear();
}

int CountChannels(bool buried) {
    Engine& e = E();
    int n = 0;
    for (const Slot& s : e.slots) n += s.kind != SlotKind::Free;
    return buried ? n + static_cast<int>(e.graveyard.size()) : n;
}

}  // namespace velnoria::engine
