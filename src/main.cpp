// zelto: runs the list plug-in for one caller. (Options and host wiring land
// with the host.)
int main() { return 0; }
