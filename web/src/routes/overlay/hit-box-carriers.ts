// The elements that carry "data-hitbox", kept as they come and go, so that the bench can
// measure them without searching a page of tens of thousands of elements.
const carriers = new Set<Element>();

// An attachment for every element that carries the attribute.
export function hitBoxCarrier(element: Element): () => void {
	carriers.add(element);
	return () => carriers.delete(element);
}

export const hitBoxCarriers = (): ReadonlySet<Element> => carriers;
