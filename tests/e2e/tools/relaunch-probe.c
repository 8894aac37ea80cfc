/* Stands in for a new Quiverly in the update tests: when started, it writes its
 * arguments, one a line, to the file named by QUIVERLY_PROBE_OUT, and exits. */
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv)
{
    const char* out = getenv("QUIVERLY_PROBE_OUT");
    if (out == NULL)
        return 2;
    char temp[4096];
    snprintf(temp, sizeof temp, "%s.part", out);
    FILE* f = fopen(temp, "w");
    if (f == NULL)
        return 1;
    for (int i = 1; i < argc; ++i)
        fprintf(f, "%s\n", argv[i]);
    if (fclose(f) != 0)
        return 1;
    return rename(temp, out) == 0 ? 0 : 1;
}
