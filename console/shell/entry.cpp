// Process entry: everything happens inside the framework's main loop.
int vorn_main(int argc, char **argv);

// Under -x the status tells how the cart ended (0 after a normal end).
extern int zento_exec_status;

int main(int argc, char **argv) {
    int r = vorn_main(argc, argv);
    return r != 0 ? r : zento_exec_status;
}
