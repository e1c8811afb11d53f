// The process's one registry of camera providers and reader factories,
// filled with the library's own plugins on first use.
#include "quorvel/registry.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "service/builtin_plugins.h"

namespace quorvel {
namespace {

template <typename Plugin>
struct PluginList {
    // Ids come from one counter shared by both lists, so a provider and a factory never hold the
    // same id: passing a factory's id to removeProvider() matches nothing.
    struct Entry {
        int id;
        std::shared_ptr<Plugin> plugin;
    };
    std::vector<Entry> entries;
};

// One registry per process. Built-in plugins are placed directly in the lists
// (not through add*), so that building them cannot re-enter the registry.
class Registry {
public:
    // Runs without the lock, since no other thread can reach the registry until registry() has
    // finished building it. The ids given here are returned to nobody.
    Registry() {
        for (auto& provider : builtinCameraProviders()) {
            providers_.entries.push_back({nextId_++, std::move(provider)});
        }
        // Factories are asked newest first; stored in reverse, the built-in
        // ones are then asked in their own list's order.
        auto builtins = builtinFileReaderFactories();
        // The one built-in provider has taken id 1, so the eight factories get 2 to 9 from the
        // back: the ROS 2 bag factory 2, the EVT 3.0 one 9. The first plugin added later gets 10
        // and, if a factory, is asked before them all.
        for (auto it = builtins.rbegin(); it != builtins.rend(); ++it) {
            factories_.entries.push_back({nextId_++, std::move(*it)});
        }
    }

    int addProvider(std::shared_ptr<CameraProvider> provider) {
        std::lock_guard<std::mutex> lock(mutex_);
        const int id = nextId_++;
        providers_.entries.push_back({id, std::move(provider)});
        return id;
    }

    int addFactory(std::shared_ptr<FileReaderFactory> factory) {
        std::lock_guard<std::mutex> lock(mutex_);
        const int id = nextId_++;
        factories_.entries.push_back({id, std::move(factory)});
        return id;
    }

    void removeProvider(int id) { removeFrom(providers_, id); }
    void removeFactory(int id) { removeFrom(factories_, id); }

    // A snapshot in the order of adding. Callers walk it without the lock, and its shared pointers
    // keep a plugin alive even if it is removed meanwhile.
    std::vector<std::shared_ptr<CameraProvider>> providers() const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::shared_ptr<CameraProvider>> out;
        for (const auto& entry : providers_.entries) out.push_back(entry.plugin);
        return out;
    }

    std::vector<std::shared_ptr<FileReaderFactory>> factoriesNewestFirst() const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::shared_ptr<FileReaderFactory>> out;
        for (auto it = factories_.entries.rbegin(); it != factories_.entries.rend(); ++it) {
            out.push_back(it->plugin);
        }
        return out;
    }

private:
    // Takes the lock itself, so no caller may already hold it: std::mutex is not recursive. An
    // unknown or already removed id changes nothing.
    template <typename Plugin>
    void removeFrom(PluginList<Plugin>& list, int id) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto& entries = list.entries;
        entries.erase(std::remove_if(entries.begin(), entries.end(),
                                     [id](const auto& entry) { return entry.id == id; }),
                      entries.end());
    }

    // Guards the counter and both lists once construction is over.
    mutable std::mutex mutex_;
    int nextId_ = 1;
    PluginList<CameraProvider> providers_;
    PluginList<FileReaderFactory> factories_;
};

// The static is built on the first call, and other threads calling meanwhile wait for it. Building
// it must not lead back here, so a file opened during construction goes through
// openWithFactories() with a list of its own.
Registry& registry() {
    static Registry instance;
    return instance;
}

}  // namespace

int addCameraProvider(std::shared_ptr<CameraProvider> provider) {
    return registry().addProvider(std::move(provider));
}

void removeCameraProvider(int id) { registry().removeProvider(id); }

// The returned id is the only handle for removal. The pointer is stored unchecked and
// openWithFactories() calls through it, so it must not be null.
int addFileReaderFactory(std::shared_ptr<FileReaderFactory> factory) {
    return registry().addFactory(std::move(factory));
}

void removeFileReaderFactory(int id) { registry().removeFactory(id); }

std::vector<std::shared_ptr<CameraProvider>> cameraProviders() { return registry().providers(); }

std::vector<std::shared_ptr<FileReaderFactory>> fileReaderFactories() {
    return registry().factoriesNewestFirst();
}

}  // namespace quorvel
