#include "app/run.hpp"

#ifdef __GLIBC__
#include <malloc.h>
#endif

int main(int argc, char** argv) {
#ifdef __GLIBC__
  // glibc gives each busy thread an arena of its own and keeps what is freed there; with the
  // runtime's many workers passing print jobs of several megabytes the till then grows with every
  // order. A few arenas are plenty for a till. Set before any thread starts.
  ::mallopt(M_ARENA_MAX, 4);
#endif
  app::set_process_args(argc, argv);
  return app::run();
}
