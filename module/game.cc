// The module scene lives in this folder.
