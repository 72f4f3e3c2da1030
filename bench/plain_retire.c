/* The peer of bench_agent_start: the file work of the agent's login-time
 * start in plain C. Lists the *.desktop entries of the user's autostart
 * folder in name order, reads each, and removes the first whose Exec line
 * names a file inside "Orbela Tandem Agent.app". */
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { kMaxEntries = 4096 };

static int byName(const void* a, const void* b) {
    return strcmp(*(char* const*)a, *(char* const*)b);
}

int main(void) {
    char folder[4096];
    const char* config = getenv("XDG_CONFIG_HOME");
    const char* home = getenv("HOME");
    if (config && *config)
        snprintf(folder, sizeof folder, "%s/autostart", config);
    else
        snprintf(folder, sizeof folder, "%s/.config/autostart", home ? home : "");

    DIR* dir = opendir(folder);
    if (!dir)
        return 0;
    static char* names[kMaxEntries];
    size_t count = 0;
    struct dirent* entry;
    while ((entry = readdir(dir)) != NULL && count < kMaxEntries) {
        size_t length = strlen(entry->d_name);
        if (length > 8 && strcmp(entry->d_name + length - 8, ".desktop") == 0)
            names[count++] = strdup(entry->d_name);
    }
    closedir(dir);
    qsort(names, count, sizeof names[0], byName);

    for (size_t i = 0; i < count; ++i) {
        char path[8192];
        snprintf(path, sizeof path, "%s/%s", folder, names[i]);
        FILE* file = fopen(path, "r");
        if (!file)
            continue;
        char line[4096];
        int match = 0;
        while (fgets(line, sizeof line, file)) {
            if (strncmp(line, "Exec=", 5) == 0 && strstr(line, "/Orbela Tandem Agent.app/")) {
                match = 1;
                break;
            }
        }
        fclose(file);
        if (match) {
            unlink(path);
            break;
        }
    }
    for (size_t i = 0; i < count; ++i)
        free(names[i]);
    return 0;
}
