// Placeholder translation unit until the document model has sources of its own.
namespace chalkor::document_placeholder {}
