// Entry point. Until the window exists the program answers its informational options only.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc == 1 || (argc == 2 && std::strcmp(argv[1], "--version") == 0)) {
    std::fputs("Quorveline 0.1.0\n", stdout);
    return 0;
  }
  std::fputs("Quorveline: unknown arguments\n", stderr);
  return 1;
}
