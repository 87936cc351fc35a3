#pragma once
// The one piece of shared state: three cells, each its own lock, each shared by reference so a
// task can keep one cell after the command that started it has ended. Never hold two at once.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "engine/state/engine_launch.hpp"
#include "engine/state/engine_root_path.hpp"
#include "engine/state/engine_status.hpp"
#include "engine/state/relay_slot.hpp"
#include "engine/state/root_locks.hpp"
#include "files/partial_files.hpp"
#include "platform/process_spawner.hpp"

namespace ombrevia {

class AppHandle;

template <class T> struct Cell {
    std::mutex mutex;
    T value{};
};
template <class T> using SharedCell = std::shared_ptr<Cell<T>>;

struct EngineManager {
    SharedCell<std::optional<std::string>> comfyui_path =
        std::make_shared<Cell<std::optional<std::string>>>();
    SharedCell<EngineStatus> status = std::make_shared<Cell<EngineStatus>>();
    SharedCell<std::optional<EngineProcess>> process =
        std::make_shared<Cell<std::optional<EngineProcess>>>();
    // The partial files being written, removed when the program ends; not a cell: it locks
    // itself.
    std::shared_ptr<PartialFiles> partial_files = std::make_shared<PartialFiles>();
    // One install or setup at a time per engine root; not a cell either: it locks itself.
    std::shared_ptr<RootLocks> root_locks = std::make_shared<RootLocks>();
    // Where the engine is started: a child that is to end with this program ends with the
    // thread that forked it, so that must be a thread that lives as long as the manager (in the
    // shell, the program), never a task's. Not a cell either: it takes one request at a time.
    std::shared_ptr<platform::ProcessSpawner> spawner =
        std::make_shared<platform::ProcessSpawner>();
    // The WebSocket relay that the health checks start, one at a time; it locks itself.
    std::shared_ptr<RelaySlot> ws_relay = std::make_shared<RelaySlot>();
};

// Replaces the status and announces it while still holding the lock, so events keep the order
// of the changes.
void set_engine_status(AppHandle& app, Cell<EngineStatus>& status, EngineStatus value);

// What a watcher makes of the status it finds: the status to replace it with, or nothing to leave
// it be. Asked under the status lock, so it may also read what is only decided under that lock.
using EngineStatusChange = std::function<std::optional<EngineStatus>(const EngineStatus& now)>;
// The compare-and-set form for watchers that must not overwrite a status someone else set
// meanwhile: the change is decided, made and announced under one lock. Whether it changed.
bool set_engine_status_if(AppHandle& app, Cell<EngineStatus>& status,
                          const EngineStatusChange& change);

EngineStatus get_engine_status(EngineManager& state);
// Stores the root absolute and lexically normal; an empty text stays the empty root.
void update_comfyui_path(EngineManager& state, std::string path);

// The stored root, copied under its lock, which is released at once; "ComfyUI path not set"
// while no root is known.
Result<EngineRoot> engine_root(EngineManager& state);
// The same answer for the stored value itself, read by a caller that holds the lock for the
// whole of its file work.
Result<EngineRoot> engine_root(const std::optional<std::string>& stored);

} // namespace ombrevia
