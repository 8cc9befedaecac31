// Placeholder translation unit until the graphics engine has sources of its own.
namespace chalkor::graphics_placeholder {}
