-- The cloud backend's tables as the sync client expects them, with row-level
-- security keyed on the token's subject. Loaded into a fresh cluster by the
-- test backend; the same file is what a hosted project runs.

create role anon nologin;
create role authenticated nologin;
create role authenticator login noinherit;
grant anon, authenticated to authenticator;

create schema if not exists auth;
create or replace function auth.uid() returns uuid language sql stable as $$
  select nullif(nullif(current_setting('request.jwt.claims', true), '')::jsonb ->> 'sub', '')::uuid
$$;
grant usage on schema public, auth to anon, authenticated;
grant execute on function auth.uid() to anon, authenticated;

-- Timestamps are text: clients send RFC 3339 text and "" for a live row.
-- item_data and sources are structured values. The primary keys include the
-- user, so every user may own a board "read-later"; where the local store has
-- a natural unique key, that key is the primary key, so a record re-created
-- under a new id merges into the one row instead of piling up duplicates.
create table public.boards (
  user_id uuid not null default auth.uid(), id text not null,
  name text, is_default boolean not null default false, position bigint not null default 0,
  created_at text, updated_at text, deleted_at text,
  primary key (user_id, id));
create table public.board_items (
  user_id uuid not null default auth.uid(), id text not null,
  board_id text not null, item_id text not null default '',
  item_data jsonb default '{}'::jsonb, saved_at text, deleted_at text,
  primary key (user_id, id));
create table public.read_items (
  user_id uuid not null default auth.uid(), id text not null,
  item_id text not null, read_at text, deleted_at text,
  primary key (user_id, item_id));
create index on public.read_items (user_id, id);
create table public.custom_feeds (
  user_id uuid not null default auth.uid(), id text not null,
  name text, url text not null, category text not null default 'music',
  position bigint not null default 0, added_at text, deleted_at text,
  primary key (user_id, id));
create table public.muted_sources (
  user_id uuid not null default auth.uid(), id text not null,
  source_name text not null, category text not null, muted_at text, deleted_at text,
  primary key (user_id, source_name, category));
create index on public.muted_sources (user_id, id);
create table public.muted_phrases (
  user_id uuid not null default auth.uid(), id text not null,
  phrase text not null, category text not null, muted_at text, deleted_at text,
  primary key (user_id, phrase, category));
create index on public.muted_phrases (user_id, id);
create table public.source_filters (
  user_id uuid not null default auth.uid(), id text not null,
  category text not null, mode text not null default 'all',
  sources jsonb default '[]'::jsonb, updated_at text, deleted_at text,
  primary key (user_id, category));
create index on public.source_filters (user_id, id);
create table public.user_preferences (
  user_id uuid primary key default auth.uid(),
  preferences jsonb, updated_at text);

do $$ declare t text; begin
  foreach t in array array['boards','board_items','read_items','custom_feeds','muted_sources',
                           'muted_phrases','source_filters','user_preferences'] loop
    execute format('alter table public.%I enable row level security', t);
    execute format('create policy own_rows on public.%I for all to authenticated
                    using (user_id = auth.uid()) with check (user_id = auth.uid())', t);
    execute format('grant select, insert, update, delete on public.%I to authenticated', t);
  end loop; end $$;
-- Nothing is granted to anon: a request without a user's token is refused.
