// Process entry: everything happens inside the framework's main loop.
int vorn_main(int argc, char **argv);

int main(int argc, char **argv) { return vorn_main(argc, argv); }
