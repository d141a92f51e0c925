#include "app/run.hpp"

int main(int argc, char** argv) {
  app::set_process_args(argc, argv);
  return app::run();
}
