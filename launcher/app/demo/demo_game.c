/* The demo game: a tiny program the demo publishes inside DemoGame.app/Contents/MacOS/, so the
 * launcher installs, checks and starts a real executable. It says that it ran, with the arguments
 * the launcher gave it, on standard output and, when ORVEL_DEMO_GAME_LOG names a file, at the end
 * of that file; then it ends. */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static void report(FILE* out, int argc, char** argv) {
  fprintf(out, "Orvel demo game ran at %ld with %d argument(s):", (long)time(NULL), argc - 1);
  for (int i = 1; i < argc; ++i) fprintf(out, " %s", argv[i]);
  fputc('\n', out);
}

int main(int argc, char** argv) {
  report(stdout, argc, argv);
  const char* log = getenv("ORVEL_DEMO_GAME_LOG");
  if (log != NULL && log[0] != '\0') {
    FILE* file = fopen(log, "a");
    if (file == NULL) return 1;
    report(file, argc, argv);
    if (fclose(file) != 0) return 1;
  }
  return 0;
}
