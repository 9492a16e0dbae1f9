"use client";
// A vertical list whose rows can be dragged into a new order, with the
// pointer (after 8 px, so a click still navigates) or the keyboard (Space or
// Enter picks up, arrows move, Space, Enter or Tab drops, Escape cancels).
// Each list is its own drag context: a row never leaves its list.
import {
  DndContext,
  KeyboardSensor,
  PointerSensor,
  closestCenter,
  useSensor,
  useSensors,
  type DragEndEvent,
} from "@dnd-kit/core";
import { restrictToParentElement, restrictToVerticalAxis } from "@dnd-kit/modifiers";
import { SortableContext, arrayMove, sortableKeyboardCoordinates, useSortable, verticalListSortingStrategy } from "@dnd-kit/sortable";
import { CSS } from "@dnd-kit/utilities";
import type { ReactNode } from "react";

/** The ids after the dragged one moved to the target's index; null when nothing changes. */
export function reorderedIds(ids: string[], activeId: string, overId: string | null): string[] | null {
  if (overId === null || activeId === overId) return null;
  const from = ids.indexOf(activeId);
  const to = ids.indexOf(overId);
  if (from < 0 || to < 0) return null;
  return arrayMove(ids, from, to);
}

export function SortableList({ items, onReorder, children }: { items: string[]; onReorder(newIds: string[]): void; children: ReactNode }) {
  const sensors = useSensors(
    useSensor(PointerSensor, { activationConstraint: { distance: 8 } }),
    useSensor(KeyboardSensor, { coordinateGetter: sortableKeyboardCoordinates }),
  );
  const onDragEnd = ({ active, over }: DragEndEvent) => {
    const next = reorderedIds(items, String(active.id), over ? String(over.id) : null);
    if (next) onReorder(next);
  };
  return (
    <DndContext
      sensors={sensors}
      collisionDetection={closestCenter}
      modifiers={[restrictToVerticalAxis, restrictToParentElement]}
      onDragEnd={onDragEnd}
    >
      <SortableContext items={items} strategy={verticalListSortingStrategy}>
        <div className="relative">{children}</div>
      </SortableContext>
    </DndContext>
  );
}

export function SortableRow({ id, children, disabled = false }: { id: string; children: ReactNode; disabled?: boolean }) {
  const { attributes, listeners, setNodeRef, transform, transition, isDragging } = useSortable({ id, disabled });
  // The row's own button takes the focus and the keys; the wrapper is no second tab stop.
  const { role: _role, tabIndex: _tabIndex, ...described } = attributes;
  return (
    <div
      ref={setNodeRef}
      data-sortable-id={id}
      style={{
        transform: CSS.Transform.toString(transform),
        transition,
        opacity: isDragging ? 0.8 : undefined,
        zIndex: isDragging ? 10 : undefined,
        position: "relative",
      }}
      {...described}
      {...listeners}
    >
      {children}
    </div>
  );
}
