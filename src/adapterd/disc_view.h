// The view: a read-only FUSE file system (libfuse 3) with one folder per drive that holds
// a disc, named by its drive letter, holding the files of disc_export.h (docs/export.md).
//
// The view runs on threads of its own (libfuse's multi-threaded loop) and never waits on
// the serving thread: the service hands it the drives after every change (Publish), and
// each open file holds its disc, so a drive unmounted meanwhile takes its folder away
// while reads already open go on. A disc whose image lies in the view itself (data.iso of
// another drive mounted again) is read through the kernel by another of the view's
// threads, never under a lock the view holds.
#pragma once

#include "disc/disc.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace nimbrova::adapterd {

class DiscView {
 public:
  struct Drive {
    std::string name;  // the folder: the drive letter without its colon
    std::uint32_t index = 0;
    std::shared_ptr<const Disc> disc;
  };

  DiscView();
  ~DiscView();
  DiscView(const DiscView&) = delete;
  DiscView& operator=(const DiscView&) = delete;

  // Mounts the view at folder (created when missing) and starts its threads. A view a
  // killed adapter left there (its server gone) is unmounted first; the view of an
  // adapter that still runs is left alone and the start fails. *why says why it failed.
  bool Start(const std::string& folder, std::string* why);
  // What the view shows from now on; called on the serving thread after every change.
  void Publish(std::vector<Drive> drives);
  // Unmounts the view and ends its threads. Publish({}) first, so that it holds no disc
  // whose files lie in the view. Run by the destructor too.
  void Stop();

  struct State;  // shared with the view's threads, which may outlive a view that cannot stop

 private:
  std::shared_ptr<State> state_;
};

// Unmounts every view a killed adapter left at folder (an empty folder: none); false and
// *why when one cannot be unmounted, or when a live view is mounted there.
bool RemoveStaleView(const std::string& folder, std::string* why);

}  // namespace nimbrova::adapterd
