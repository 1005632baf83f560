// A loadable library without the window's entry, for the loader's tests.
extern "C" int nuvexSomethingElse() {
    return 0;
}
