// A static library needs one object of its own; the images themselves are
// compiled by qt_add_resources into objects that travel with the target.
namespace mml::resources {
int bundle_anchor = 0;
}
