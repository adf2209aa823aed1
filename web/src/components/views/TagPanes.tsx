// The content pane of a tag tab, in the form or the tree view.
export { TagFormPane } from "./tag/TagForm";
export { TagTreePane } from "./tag/TagTree";
export { TagViewHeader } from "./tag/TagHeader";
