// The static file module: files of a handler's directory tree on disk,
// with the handler's settings "Directory", "DefaultMime",
// "DefaultResource" and "404Redirect".
#pragma once

int static_init();
int static_execute();

// Helpers of the module, shared between its two source files.
int static_not_found();
int static_setting_missing(const char *key);
int static_document_root(char *root, int capacity);
int static_walk_path(char *path, int capacity);
void static_add_default_resource(char *path, int capacity);
int is_readable_dir(const char *path);
int is_real_dir(const char *path);
